/*
 * Forwards document events to one process-wide hook table; each call loads the table pointer once,
 * so a concurrent uninstall cannot null it between the test and the call.
 */
#include "pd/PDContentHooks.h"

#include <atomic>

namespace {

std::atomic<const PDContentHooks*> g_hooks{nullptr};

}  // namespace

// Keeps only the pointer, so the table must outlive its installation.
void PDSetContentHooks(const PDContentHooks* hooks) noexcept { g_hooks.store(hooks); }

void PDContentHookCreated(_t_PDDoc* doc) {
    const PDContentHooks* hooks = g_hooks.load();
    if (hooks && hooks->created) hooks->created(doc);
}

void PDContentHookReleased(_t_PDDoc* doc) noexcept {
    const PDContentHooks* hooks = g_hooks.load();
    if (hooks && hooks->released) hooks->released(doc);
}

void PDContentHookSaved(_t_PDDoc* doc, uint32_t saveFlags) {
    const PDContentHooks* hooks = g_hooks.load();
    if (hooks && hooks->saved) hooks->saved(doc, saveFlags);
}
