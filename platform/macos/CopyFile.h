#pragma once
// Stand-in for fcopyfile(3) of <copyfile.h>, reduced to copying a file's extended attributes.

namespace macos {

struct copyfile_state;
using copyfile_state_t = copyfile_state*;
using copyfile_flags_t = unsigned int;

constexpr copyfile_flags_t COPYFILE_XATTR = 1u << 2;

// fcopyfile(from, to, state, COPYFILE_XATTR): gives the file open at `to` every extended attribute
// of the file open at `from`. The state is unused (pass nullptr); other flags are ignored. Copies
// what it can and returns 0 when everything was copied, otherwise -1 with errno of the first failure.
int fcopyfile(int from, int to, copyfile_state_t state, copyfile_flags_t flags);

} // namespace macos
