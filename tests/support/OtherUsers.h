#pragma once
// Other local users for tests that run as root: unused uids, and entries made as theirs.

#include <sys/types.h>

#include <string>

namespace ulmora::test {

// Owner of a shared folder (the account that made it), and a stranger who plants entries in it.
constexpr uid_t folderOwnerUid = 64101;
constexpr uid_t strangerUid = 64102;

// Makes the entry at path (a link itself, never what it leads to) belong to uid; false when the
// system refuses (not root).
bool GiveTo(const std::string& path, uid_t uid);

// Creates a symbolic link at `at` to target that belongs to uid, as if that user had made it.
bool LinkAs(uid_t uid, const std::string& target, const std::string& at);

} // namespace ulmora::test
