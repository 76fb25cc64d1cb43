// A web-cache manifest read by reload: a manifest of the plain form is read apart from the JSON
// layer, so whatever the input, the resources are those the JSON layer's reading of it gives: the
// same keys, each with the URL of the same path.
#include "fuzz/FuzzSupport.h"
#include "fundamentals/internals/PathAlgorithm.h"
#include "fundamentals/internals/Utilities.h"
#include "fundamentals/internals/ZipArchiveReader.h"
#include "posix/JsonReader.h"
#include "website_data/internals/WebCacheResources.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace {

// The resources the JSON layer gives for a manifest whose members are all strings; false when the
// text is anything else.
bool expectedResources(std::string_view text, std::map<std::string, std::string>& expected)
{
    Poco::JSON::Object::Ptr object;
    try {
        object = ulmora::service_library::json_reader::parse(text).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        return false;
    }
    for (const auto& [name, member] : *object) {
        if (!member.isString()) return false;
        std::string key = name;
        for (char& c : key)
            if (c == '\\') c = '/';
        const std::string path = member.extract<std::string>();
        if (!ulmora::fundamentals::zip_archive::leavesFolder(path)) expected.insert_or_assign(key, path);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string folder = ulmora::fuzz::ScratchFolder() + "/bundle";
    std::filesystem::create_directories(folder);
    ulmora::fuzz::WriteBytes(folder + "/resources.json", data, size);
    ulmora::website_data::WebCacheResources resources(folder, "bundle",
                                                      [](const std::string& root, const std::string&) { return root; });
    resources.reload();
    std::map<std::string, std::string> expected;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!expectedResources(text, expected)) return 0;
    if (resources.size() != expected.size()) std::abort();
    using namespace ulmora::fundamentals;
    for (const auto& [key, path] : expected)
        if (resources.value(key) != utilities::ConvertFilePathToUrl(path_algorithms::appendPath(folder, path)))
            std::abort();
    return 0;
}
