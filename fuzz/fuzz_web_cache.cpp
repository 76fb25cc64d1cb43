// The offline web-cache extraction, on a game folder whose one archive holds the input; every run
// starts without a bundle folder.
#include "fuzz/FuzzSupport.h"
#include "website_data/internals/WebCacheResources.h"

#include <filesystem>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string game = ulmora::fuzz::ScratchFolder() + "/game";
    static const std::string root = ulmora::fuzz::ScratchFolder() + "/webcache";
    static const ulmora::fundamentals::ProductId product("42");
    std::filesystem::create_directories(game);
    ulmora::fuzz::WriteBytes(game + "/offline_webcache.zip", data, size);
    ulmora::website_data::extractWebcacheForOfflineGame(root, game, product);
    std::filesystem::remove_all(root);
    return 0;
}
