#include "preferences/internals/osx/PreferenceImpl.h"

#include "common/Logger.h"
#include "common/SafeFolders.h"
#include "fundamentals/internals/Constants.h"
#include "fundamentals/internals/FileReplacement.h"
#include "fundamentals/internals/FileSystem.h"
#include "preferences/internals/FileUpdateLock.h"
#include "preferences/internals/PreferenceFile.h"
#include "preferences/internals/SelfUpdatePreferences.h"
#include "preferences/internals/SettledRead.h"
#include "platform/macos/Foundation.h"
#include "platform/macos/JSONSerialization.h"
#include "platform/macos/LoginItems.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/Types.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

namespace ulmora::preferences {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Set to true only when SetValue inserts a new login item; an entry that is already present keeps
// the properties it has.
const char* const hideOnLaunchProperty = "com.apple.loginitem.HideOnLaunch";

const std::string& storePath()
{
    return fundamentals::constants::globalConfigurationFilePath;
}

// The store's top-level object from its content; null when it does not parse or is no object.
Object::Ptr parseStore(const std::string& data)
{
    Poco::Dynamic::Var parsed;
    macos::NSError error;
    // Fragments are allowed, so a bare 5 or "x" parses as well; the type test then rejects it, as
    // it does a top-level array. Without that test the extract below would throw instead of giving
    // null.
    if (!macos::NSJSONSerializationJSONObjectWithData(data, macos::NSJSONReadingAllowFragments, parsed, error) ||
        parsed.type() != typeid(Object::Ptr))
        return nullptr;
    return parsed.extract<Object::Ptr>();
}

// The store's object, read whole (settled_read::read, confirmed unless other processes are locked
// out), and the content it was read from: false when the file cannot be read (error says why); a
// null store for content that does not parse or is no object.
bool readStore(bool confirm, Object::Ptr& store, std::string& data, macos::NSError& error)
{
    const auto parse = [&](const std::string& text) {
        store = parseStore(text);
        data = text;
        return !store.isNull();
    };
    // Read as every reader of the shared configuration file reads it: through the link rule, a
    // regular file only, within the size limit. What the rules refuse is logged.
    const auto readWhole = [&] {
        namespace safe_folders = service_library::safe_folders;
        using service_library::Logger;
        const std::string& path = storePath();
        const std::size_t limit = preference_file::maximumFileSize;
        data.clear();
        std::string at;
        const int failure = safe_folders::readFile(path, limit, data, &at);
        if (failure == 0) {
            store = parseStore(data);
            return true;
        }
        error.code = failure;
        error.localizedFailureReason = failure == EFBIG ? "larger than the allowed limit of " +
                                                              std::to_string(limit) + " bytes"
                                                        : safe_folders::describeFailure(failure, at);
        if (failure == EFBIG || failure == safe_folders::refusedLink || failure == safe_folders::notRegularFile)
            Logger::Warning("Could not read '{}': {}.", path, error.localizedFailureReason);
        return false;
    };
    return settled_read::read(storePath(), confirm, preference_file::maximumFileSize, parse, readWhole);
}

// The member of the store; empty when the file cannot be read, does not parse or lacks it.
Poco::Dynamic::Var storedMember(const std::string& key)
{
    Object::Ptr store;
    std::string data;
    macos::NSError error;
    if (!readStore(true, store, data, error) || !store || !store->has(key)) return {};
    return store->get(key);
}

std::string storeText(const Object::Ptr& store)
{
    std::string text;
    macos::NSError error;
    if (!macos::NSJSONSerializationDataWithJSONObject(Poco::Dynamic::Var(store), 0, text, error))
        throw Poco::DataFormatException(error.localizedDescription, error.localizedFailureReason);
    return text;
}

// Changes the store's object and writes it back whole, under the file's update lock. A missing file
// is created whole; content that does not parse starts from an empty object (the content is kept
// aside first); a file that cannot be read throws.
void updateStore(const std::function<void(Object&)>& change)
{
    const std::string& path = storePath();
    fundamentals::file_system::createDirectoryForFile(path);
    const FileUpdateLock lock(path);
    Object::Ptr store;
    std::string data;
    macos::NSError error;
    if (!readStore(!lock.exclusive(), store, data, error)) {
        if (error.code != ENOENT) throw Poco::ReadFileException(path, error.localizedFailureReason);
        Object::Ptr created = new Object(false);
        change(*created);
        if (createFileWhole(path, storeText(created))) return;
        // Another process created it meanwhile: changed as it is.
        if (!readStore(!lock.exclusive(), store, data, error))
            throw Poco::ReadFileException(path, error.localizedFailureReason);
    }
    const bool damaged = !store && !data.empty();
    if (!store) store = new Object(false);
    change(*store);
    const std::string text = storeText(store);
    if (damaged) preference_file::keepDamagedContent(path, data);
    fundamentals::file_replacement::replaceFile(path, text);
    shareConfigurationFile(path);
}

// The running application's bundle, its path and its file URL, fixed at first use for the life of
// the process as the platform's main bundle is.
struct Bundle
{
    std::string path;
    std::string url;
};

const Bundle& runningBundle()
{
    // A function-local static is initialised once even when several threads make the first call
    // together, and the returned reference stays valid afterwards.
    static const Bundle bundle = [] {
        std::string path = macos::NSBundleMainBundlePath();
        std::string url = macos::NSURLFileURLWithPath(path);
        // The URL has to be derived from the path before this line moves the path away.
        return Bundle{std::move(path), std::move(url)};
    }();
    return bundle;
}

// The running bundle's entry among the login items, found by its resolved URL.
bool findLoginItem(const macos::LSSharedFileListRef& list, const std::string& bundleUrl,
                   macos::LSSharedFileListItem& entry)
{
    // The first match wins and is the only case in which entry is written. The flags keep the
    // lookup from prompting the user or mounting a volume; an item that does not resolve under
    // them is skipped like one with another URL.
    for (const auto& item : macos::LSSharedFileListCopySnapshot(list)) {
        std::string resolved;
        if (macos::LSSharedFileListItemResolve(
                item, macos::kLSSharedFileListNoUserInteraction | macos::kLSSharedFileListDoNotMountVolumes,
                resolved) &&
            resolved == bundleUrl) {
            entry = item;
            return true;
        }
    }
    return false;
}

// Turns the false result of a self-update setter into an exception. The error names the
// self-update JSON file, so this fits only calls that write there.
void requireWritten(bool written)
{
    if (!written) throw Poco::WriteFileException(self_update_preferences::GetJsonPath());
}

} // namespace

bool UserSettingsHelper::GetValue(const std::string&, const std::string& key, std::string& value)
{
    const Poco::Dynamic::Var member = storedMember(key);
    // An empty Var is no string, so an unreadable file, a missing member and a member of another
    // kind all end here, with value left untouched.
    if (!member.isString()) return false;
    value = member.extract<std::string>();
    return true;
}

bool UserSettingsHelper::GetValue(const std::string&, const std::string& key, unsigned int& value)
{
    const Poco::Dynamic::Var member = storedMember(key);
    if (member.isBoolean()) {
        value = member.extract<bool>() ? 1 : 0;
        return true;
    }
    if (!member.isNumeric()) return false;
    // Written as the signed number of the same bits; a number outside both ranges is no value of the
    // setting and is never cut down to one. A fraction reads as its integer part, as the platform's
    // integer reading gives it.
    if (!member.isInteger()) {
        const double number = std::trunc(member.convert<double>());
        if (!(number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::uint32_t>::max()))
            return false;
        value = static_cast<unsigned int>(static_cast<std::uint32_t>(static_cast<std::int64_t>(number)));
    } else if (member.isSigned()) {
        const auto number = member.convert<Poco::Int64>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::uint32_t>::max())
            return false;
        value = static_cast<unsigned int>(static_cast<std::uint32_t>(number));
    } else {
        const auto number = member.convert<Poco::UInt64>();
        if (number > std::numeric_limits<std::uint32_t>::max()) return false;
        value = static_cast<unsigned int>(number);
    }
    return true;
}

bool UserSettingsHelper::GetValue(const std::string&, const std::string& key, std::vector<std::string>& value)
{
    Object::Ptr store;
    std::string data;
    macos::NSError error;
    if (!readStore(true, store, data, error)) return false;
    std::vector<std::string> list;
    if (store && store->has(key)) {
        if (const Array::Ptr array = store->getArray(key))
            for (const auto& element : *array)
                if (element.isString()) list.push_back(element.extract<std::string>());
    }
    value = std::move(list);
    return true;
}

void UserSettingsHelper::SetValue(const std::string&, const std::string& key, const std::string& value)
{
    updateStore([&](Object& store) { store.set(key, value); });
}

void UserSettingsHelper::SetValue(const std::string&, const std::string& key, const unsigned int& value)
{
    // Numbers above 2147483647 become negative in the file: 3000000000 is stored as -1294967296,
    // and GetValue maps it back.
    updateStore([&](Object& store) { store.set(key, static_cast<Poco::Int32>(value)); });
}

void UserSettingsHelper::SetValue(const std::string&, const std::string& key, const std::vector<std::string>& value)
{
    updateStore([&](Object& store) {
        // An empty vector stores an empty array, not a removed member; both read back as an empty
        // list.
        Array::Ptr list = new Array;
        for (const auto& text : value) list->add(text);
        store.set(key, list);
    });
}

void UserSettingsHelper::DeleteValue(const std::string&, const std::string& key)
{
    // With no file present this still creates one, holding an empty object.
    updateStore([&](Object& store) { store.remove(key); });
}

bool UserSettingsHelper::GetValue(const std::string&, const std::string&, RunAtStartup& value)
{
    const Bundle& bundle = runningBundle();
    const auto list = macos::LSSharedFileListCreate(macos::kLSSharedFileListSessionLoginItems);
    if (!list) return false;
    macos::LSSharedFileListItem entry;
    value.enabled = findLoginItem(list, bundle.url, entry);
    value.path = bundle.path;
    return true;
}

void UserSettingsHelper::SetValue(const std::string&, const std::string&, const RunAtStartup& value)
{
    const std::string& bundleUrl = runningBundle().url;
    const auto list = macos::LSSharedFileListCreate(macos::kLSSharedFileListSessionLoginItems);
    if (!list) throw Poco::OpenFileException(macos::LoginItemsFilePath(), "the login items cannot be opened");
    macos::LSSharedFileListItem entry;
    const bool found = findLoginItem(list, bundleUrl, entry);
    // Stays true when the login items already match the wanted state, so enabling twice adds no
    // second entry and disabling an absent one does not throw. The path in value is not looked at;
    // the running bundle is always the one added or removed.
    bool changed = true;
    if (value.enabled && !found) {
        changed = macos::LSSharedFileListInsertItemURL(
            list, macos::LSSharedFileListInsertPosition::kLSSharedFileListItemBeforeFirst, bundleUrl,
            {{hideOnLaunchProperty, true}});
    } else if (!value.enabled && found) {
        changed = macos::LSSharedFileListItemRemove(list, entry);
    }
    if (!changed) throw Poco::WriteFileException(macos::LoginItemsFilePath(), "the login items cannot be changed");
}

bool UserSettingsHelper::GetValue(const std::string& storage, const std::string& key,
                                  SelfUpdateMountpointSetting& value)
{
    // Unlike the JSON overloads above, the self-update overloads pass both the storage name and
    // the key on.
    return self_update_preferences::GetSelfUpdateMountpointSetting(storage, key, value);
}

void UserSettingsHelper::SetValue(const std::string& storage, const std::string& key,
                                  const SelfUpdateMountpointSetting& value)
{
    requireWritten(self_update_preferences::SetSelfUpdateMountpointSetting(storage, key, value));
}

bool UserSettingsHelper::GetValue(const std::string& storage, const std::string& key, UpdateFiles& value)
{
    return self_update_preferences::GetUpdateFiles(storage, key, value);
}

void UserSettingsHelper::SetValue(const std::string& storage, const std::string& key, const UpdateFiles& value)
{
    requireWritten(self_update_preferences::SetUpdateFiles(storage, key, value));
}

bool UserSettingsHelper::GetValue(const std::string& storage, const std::string& key, UpdateSymlinks& value)
{
    return self_update_preferences::GetUpdateSymlinks(storage, key, value);
}

void UserSettingsHelper::SetValue(const std::string& storage, const std::string& key, const UpdateSymlinks& value)
{
    requireWritten(self_update_preferences::SetUpdateSymlinks(storage, key, value));
}

bool UserSettingsHelper::GetValue(const std::string& storage, const std::string& key, SelfUpdateTimestamp& value)
{
    return self_update_preferences::GetSelfUpdateTimestamp(storage, key, value);
}

void UserSettingsHelper::SetValue(const std::string& storage, const std::string& key,
                                  const SelfUpdateTimestamp& value)
{
    requireWritten(self_update_preferences::SetSelfUpdateTimestamp(storage, key, value));
}

} // namespace ulmora::preferences
