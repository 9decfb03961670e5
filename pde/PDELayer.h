// Start-up and shut-down of the page-content layer for the calling thread,
// run inside the document layer's (after it on start-up, before it on
// shut-down, once every document of the thread was closed).
#pragma once

void PDELayerInit();
void PDELayerTerm() noexcept;
