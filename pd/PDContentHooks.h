// The page-content layer sits above the document layer; the document layer
// tells it about documents through these hooks, which the content layer
// installs at start-up. Unset hooks do nothing.
#pragma once

#include <cstdint>

struct _t_PDDoc;

struct PDContentHooks {
    // A document record was opened or made (the content layer's state for
    // it is made here).
    void (*created)(_t_PDDoc* doc);
    // The record is about to be destroyed.
    void (*released)(_t_PDDoc* doc) noexcept;
    // A save of the document finished, with the save's flag word.
    void (*saved)(_t_PDDoc* doc, uint32_t saveFlags);
};

// Installs the hooks (null uninstalls); they are the same for every thread.
void PDSetContentHooks(const PDContentHooks* hooks) noexcept;
void PDContentHookCreated(_t_PDDoc* doc);
void PDContentHookReleased(_t_PDDoc* doc) noexcept;
void PDContentHookSaved(_t_PDDoc* doc, uint32_t saveFlags);
