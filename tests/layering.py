"""The layers' seam: door/, game/, setup/, scores/ and the platform interface include only
the C++ standard library and the layers below them, never platform/posix, scores/posix nor an
operating-system header. Usage: layering.py SOURCE_DIR; exits 1 naming every include out of place."""
import os
import re
import sys

# Each layer and the project folders it may include from.
LAYERS = {
    "platform": {"platform"},
    "scores": {"platform", "scores"},
    "door": {"platform", "scores", "door"},
    "game": {"platform", "scores", "door", "game"},
    "setup": {"platform", "setup"},
}
STANDARD = set("""
algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes
climits clocale cmath compare concepts cstddef cstdint cstdio cstdlib cstring ctime cwchar
cwctype deque exception expected filesystem format forward_list functional initializer_list
iomanip ios iosfwd iostream istream iterator limits list locale map memory new numbers numeric
optional ostream queue random ranges ratio regex set span sstream stack stdexcept string
string_view system_error tuple type_traits typeinfo unordered_map unordered_set utility variant
vector
""".split())
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def faults(top):
    for layer, allowed in sorted(LAYERS.items()):
        folder = os.path.join(top, layer)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not name.endswith((".h", ".cpp")) or not os.path.isfile(path):
                continue  # platform/posix and scores/posix are folders of their own, below the seam
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, header = m.groups()
                    where = "%s/%s:%d: %s" % (layer, name, number, header)
                    if kind == "<":
                        if header not in STANDARD:
                            yield where + " is no C++ standard header"
                    elif header.split("/")[0] not in allowed or header.startswith(("platform/posix/", "scores/posix/")):
                        yield where + " is outside what %s/ may use" % layer


def main():
    found = list(faults(sys.argv[1] if len(sys.argv) > 1 else "."))
    for f in found:
        print(f)
    print("layering: %d includes out of place" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
