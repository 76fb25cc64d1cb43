/*
 * Gives entries to other uids, with a gid of the same number; a link whose chown fails stays in
 * place.
 */
#include "tests/support/OtherUsers.h"

#include <unistd.h>

namespace ulmora::test {

bool GiveTo(const std::string& path, uid_t uid)
{
    return ::lchown(path.c_str(), uid, static_cast<gid_t>(uid)) == 0;
}

bool LinkAs(uid_t uid, const std::string& target, const std::string& at)
{
    return ::symlink(target.c_str(), at.c_str()) == 0 && GiveTo(at, uid);
}

} // namespace ulmora::test
