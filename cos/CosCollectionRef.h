// Shared references to object collections. A document keeps one reference
// to each of its collections; every operation on a collection holds one more
// for as long as it runs, so a collection outlives a document closed while
// it is being walked.
#pragma once

#include "support/KESmartPointer.h"

class CollectionRec;

// Deletes a collection (nothing for null).
void CollectionRecDelete(CollectionRec* collection) noexcept;

struct CollectionRec_Deleter {
    void operator()(CollectionRec* collection) const noexcept { CollectionRecDelete(collection); }
};

using CollectionRef = SmartPointer<CollectionRec, CollectionRec_Deleter>;
