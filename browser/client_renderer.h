#pragma once

#include "browser/renderer_client_app.h"

namespace ulmora::browser {

// Fills the application's delegate set; called once, when the render thread starts.
void CreateRenderDelegates(RendererClientApp::RenderDelegateSet& delegates);

} // namespace ulmora::browser
