#pragma once

#include "fundamentals/internals/ProductId.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ulmora::website_data {

// The manifest of a bundle: resource keys mapped to file paths relative to the bundle folder.
extern const std::string resourceManifestFileName;

// The bundle folders under a web-cache root: the product identifier's text, or "user-" and the
// encoded user name, each followed by "-" and the environment's short name outside production.
std::string webCachePathForProduct(const std::string& root, const std::string& bundle);
std::string webCachePathForUserData(const std::string& root, const std::string& bundle);

// The decimal text of the 64-bit hash of the user name.
std::string usernameWebCacheEncode(const std::string& userName);

// Unpacks every "*webcache*.zip" found breadth-first under the game folder into the product's
// bundle folder. Entries named outside the bundle are skipped; all entries of one call together
// inflate to at most the file layer's content limit. No link below the web-cache root is followed;
// each file is replaced whole, as the file layer replaces files. True when every archive was
// unpacked.
bool extractWebcacheForOfflineGame(const std::string& root, const std::string& gameFolder,
                                   const fundamentals::ProductId& productId);

// The resources of one bundle, read from its manifest by reload() as file URLs by key.
class WebCacheResources
{
public:
    using PathBuilder = std::function<std::string(const std::string&, const std::string&)>;

    WebCacheResources(const std::string& basePath, const std::string& bundle, const PathBuilder& pathBuilder);

    static std::unique_ptr<WebCacheResources> CreateWebcacheForProduct(const std::string& root,
                                                                       const fundamentals::ProductId& productId);
    // Takes the encoded user name (usernameWebCacheEncode), not the user name.
    static std::unique_ptr<WebCacheResources> CreateWebcacheForUserData(const std::string& root,
                                                                        const std::string& encodedUserName);

    // Rebuilds the map from the manifest. A missing manifest leaves it empty; a manifest that cannot
    // be read is logged. Paths that lead outside the bundle folder are skipped with a warning.
    void reload();

    // The file URL stored under the key, "" when there is none, and "" with a warning when its file
    // is reached through a link the link rule refuses or one that leads out of the bundle folder,
    // or is a pipe, socket or device.
    std::string value(const std::string& key) const;
    bool empty() const;
    std::size_t size() const;

private:
    // Reads the manifest from fd (of the size fstat gave it), or by its path when fd is -1.
    void loadManifest(const std::string& manifest, int fd, std::size_t size);
    // Stores the manifest's member unless its path leads outside the bundle folder.
    void addResource(std::string key, std::string path);

    std::string basePath;
    std::string bundle;
    PathBuilder pathBuilder;
    // By key, the resource's path relative to the bundle folder (as the manifest names it); its
    // file URL is made from the folder of the last reload when the key is asked for.
    std::map<std::string, std::string> resources;
    std::string resourceFolder;
    // The folder with a final "/", as a plain relative path is joined to it.
    std::string resourcePrefix;
};

} // namespace ulmora::website_data
