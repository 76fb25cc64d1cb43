#pragma once
// Stand-ins for the user's login items (Launch Services shared file lists) and for file URLs. The
// list is an ordered list of our own in "~/Library/Preferences/LoginItems.json", never the desktop's
// real autostart:
//   {"items":[{"properties":{"com.apple.loginitem.HideOnLaunch":true},"url":"file:///Applications/X.app/"}]}
// Changes are made under an advisory lock on that folder and replace the file by rename, so every
// process sees the list whole; items and members the caller does not touch are kept as they are.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace macos {

// LSSharedFileListCreate list types and LSSharedFileListItemResolve flags.
constexpr int kLSSharedFileListSessionLoginItems = 1;
constexpr unsigned kLSSharedFileListNoUserInteraction = 1;
constexpr unsigned kLSSharedFileListDoNotMountVolumes = 2;

// Insertion places of LSSharedFileListInsertItemURL.
enum class LSSharedFileListInsertPosition { kLSSharedFileListItemBeforeFirst, kLSSharedFileListItemLast };

// One item of a snapshot: the URL it was stored with.
struct LSSharedFileListItem
{
    std::string url;
};

class LSSharedFileList;
using LSSharedFileListRef = std::shared_ptr<LSSharedFileList>;

// [NSURL fileURLWithPath:]: "file://" and the absolute path, percent-encoded, with a final "/" when
// the path names a folder.
std::string NSURLFileURLWithPath(const std::string& path);

// The list's file in the user's home.
std::string LoginItemsFilePath();

// LSSharedFileListCreate(NULL, type, NULL) for the session login items: null for another type, and
// when the list's file exists but cannot be read or does not hold a list. A missing file is an
// empty list.
LSSharedFileListRef LSSharedFileListCreate(int listType);

// LSSharedFileListCopySnapshot: the items in order. The first snapshot of a list gives them as the
// file held them when the list was created, so a query reads the file once; later snapshots, and
// any after a change through the list, read the file again. Empty when the file cannot be read.
std::vector<LSSharedFileListItem> LSSharedFileListCopySnapshot(const LSSharedFileListRef& list);

// LSSharedFileListItemResolve: the file URL of what the item names, when that exists.
bool LSSharedFileListItemResolve(const LSSharedFileListItem& item, unsigned flags, std::string& url);

// LSSharedFileListInsertItemURL: the URL with the given boolean properties becomes the first (or
// last) item. An item of the same URL already in the list is moved there, so the list never holds
// a URL twice. False when the list's file cannot be read or written.
bool LSSharedFileListInsertItemURL(const LSSharedFileListRef& list, LSSharedFileListInsertPosition position,
                                   const std::string& url, const std::map<std::string, bool>& properties);

// LSSharedFileListItemRemove: removes the item (every item of its URL). False when the list's file
// cannot be read or written.
bool LSSharedFileListItemRemove(const LSSharedFileListRef& list, const LSSharedFileListItem& item);

} // namespace macos
