// Placeholder bodies of the document properties the open path uses; the
// full set of properties replaces this file.
#include "pd/PDDoc.h"
#include "pd/PDDocProps.h"

bool _t_PDDoc::IsAppendOnly() const { return false; }

void _t_PDDoc::FixCreationDate() {}
