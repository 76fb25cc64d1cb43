#include "browser/client_renderer.h"

namespace ulmora::browser {

void CreateRenderDelegates(RendererClientApp::RenderDelegateSet& /*delegates*/)
{
    // The client render delegate joins the set here.
}

} // namespace ulmora::browser
