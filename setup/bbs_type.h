// The kind of BBS the set-up program writes for: it picks the drop file and
// the command that calls the BBS again.
#pragma once

namespace kvl::setup {

enum class BbsType { kWildcat1, kWildcat3, kOther };

}  // namespace kvl::setup
