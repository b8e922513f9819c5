#pragma once

namespace quenda::app {

// Pages of one site in one web profile share one renderer process (the engine's process per
// site) instead of a renderer each: the chat pages, history pages and panes of our own
// resources run in one renderer, the home page in another, a profile's web pages one per site.
// Each page keeps its own profile, settings and script world; a renderer that ends takes the
// pages of its site with it. To be called before the web engine starts (it reads its switches
// once); adds the switch to those already set.
void sharePageRenderersBySite();

}  // namespace quenda::app
