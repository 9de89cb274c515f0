"""A stand-in BBS for end-to-end tests: listens on 127.0.0.1, writes the port it got to
PORTFILE, accepts one caller, writes DOOR32.SYS (comm type 2, the accepted socket's
number, ANSI) in the door folder, and runs the door there on that socket alone, with no
telnet negotiation of its own. The door inherits this program's terminal as the sysop's
console. When the door ends, the BBS says goodbye on the same socket and hangs up.

    python3 standin_bbs.py PORTFILE DOORFOLDER KVL [kvl's arguments after KVL.CFG...]
"""
import os
import socket
import subprocess
import sys


def main():
    port_file, folder, kvl, extra = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    with open(port_file + ".new", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".new", port_file)
    caller, _ = listener.accept()
    listener.close()
    handle = caller.fileno()
    with open(os.path.join(folder, "DOOR32.SYS"), "w") as f:
        f.write("\r\n".join(["2", str(handle), "38400", "Stand-in BBS 1.0", "1", "Jane Caller",
                             "jane", "50", "45", "1", "1"]) + "\r\n")
    status = subprocess.call([kvl, "KVL.CFG", *extra], cwd=folder, pass_fds=[handle])
    caller.sendall(b"\r\nBack at the stand-in BBS.\r\n")
    caller.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
