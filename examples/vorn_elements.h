/* Shared by the example clients: prints the elements of a page's content
   as a client reads them through the "PDFEditRead" table, counted by type
   (inside marked-content containers and groups too) and the first few of
   the top level described: paths with their paint operation, text with the
   bytes of its first run, images with their size, forms, containers and
   groups with their element counts. */
#ifndef VORN_ELEMENTS_H
#define VORN_ELEMENTS_H

#include <stdio.h>
#include <string.h>

#include "KEHFT.h"
#include "PDFEdit.h"

#define VORN_RD(read, name) PDFEDITREAD_CALL(read, name)

typedef struct VornCounts {
    int paths, texts, runs, images, forms, containers, groups, places, shadings, others;
} VornCounts;

/* Containers and groups nest; a content nested deeper than this is not
   followed (a hostile file could nest them thousands deep). */
#define VORN_MAX_DEPTH 32

/* The list inside a container or group element, or NULL. */
static inline PDEContent vorn_inner(KEHFT read, PDEElement elem) {
    const PDEType type = VORN_RD(read, PDEObjectGetType)((PDEObject)elem);
    if (type == kPDEContainer) return VORN_RD(read, PDEContainerGetContent)((PDEContainer)elem);
    if (type == kPDEGroup) return VORN_RD(read, PDEGroupGetContent)((PDEGroup)elem);
    return NULL;
}

static inline void vorn_count(KEHFT read, PDEContent content, VornCounts* counts, int depth) {
    if (!content || depth > VORN_MAX_DEPTH) return;
    const int32_t n = VORN_RD(read, PDEContentGetNumElems)(content);
    for (int32_t i = 0; i < n; ++i) {
        PDEElement elem = VORN_RD(read, PDEContentGetElem)(content, i);
        switch (VORN_RD(read, PDEObjectGetType)((PDEObject)elem)) {
            case kPDEPath: ++counts->paths; break;
            case kPDEText:
                ++counts->texts;
                counts->runs += VORN_RD(read, PDETextGetNumRuns)((PDEText)elem);
                break;
            case kPDEImage: ++counts->images; break;
            case kPDEForm: ++counts->forms; break;
            case kPDEContainer: ++counts->containers; break;
            case kPDEGroup: ++counts->groups; break;
            case kPDEPlace: ++counts->places; break;
            case kPDEShading: ++counts->shadings; break;
            default: ++counts->others; break;
        }
        vorn_count(read, vorn_inner(read, elem), counts, depth + 1);
    }
}

static inline const char* vorn_paint_op(PDEPathPaintOp op) {
    static const char* const kOps[8] = {"not painted",  "stroked",         "filled",         "filled and stroked",
                                        "filled (even-odd)", "filled (even-odd) and stroked", "filled", "filled"};
    return kOps[op & 7];
}

/* The first run's bytes of a text element, quoted, non-printable bytes
   as octal escapes, cut after 40 bytes. */
static inline void vorn_print_run(KEHFT read, PDEText text) {
    uint8_t bytes[256];
    const int32_t count = VORN_RD(read, PDETextRunGetNumChars)(text, 0);
    if (count <= 0 || count > (int32_t)sizeof bytes) {
        printf("(%d bytes)", (int)count);
        return;
    }
    VORN_RD(read, PDETextGetText)(text, PDE_TEXT_RUN, 0, bytes);
    putchar('"');
    for (int32_t i = 0; i < count && i < 40; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7f && bytes[i] != '"' && bytes[i] != '\\')
            putchar(bytes[i]);
        else
            printf("\\%03o", bytes[i]);
    }
    printf(count > 40 ? "\"..." : "\"");
}

static inline void vorn_print_elem(KEHFT core, KEHFT read, PDEElement elem, const char* indent) {
    switch (VORN_RD(read, PDEObjectGetType)((PDEObject)elem)) {
        case kPDEPath:
            printf("%spath, %s\n", indent, vorn_paint_op(VORN_RD(read, PDEPathGetPaintOp)((PDEPath)elem)));
            break;
        case kPDEText:
            printf("%stext, %d runs, first ", indent, (int)VORN_RD(read, PDETextGetNumRuns)((PDEText)elem));
            vorn_print_run(read, (PDEText)elem);
            putchar('\n');
            break;
        case kPDEImage: {
            PDEImageAttrs attrs;
            memset(&attrs, 0, sizeof attrs);
            VORN_RD(read, PDEImageGetAttrs)((PDEImage)elem, &attrs, sizeof attrs);
            printf("%simage %u x %u, %u bits, %s\n", indent, (unsigned)attrs.width, (unsigned)attrs.height,
                   (unsigned)attrs.bitsPerComponent, (attrs.flags & PDE_IMAGE_EXTERNAL) ? "XObject" : "inline");
            break;
        }
        case kPDEForm: printf("%sform XObject\n", indent); break;
        case kPDEContainer: {
            const KEAtom tag = VORN_RD(read, PDEContainerGetMCTag)((PDEContainer)elem);
            PDEContent inner = vorn_inner(read, elem);
            printf("%smarked-content container /%s, %d elements\n", indent,
                   KE_HFT_CALL(core, CoreKEAtomGetStringProc, CoreSel_KEAtomGetString)(tag),
                   inner ? (int)VORN_RD(read, PDEContentGetNumElems)(inner) : 0);
            break;
        }
        case kPDEGroup: {
            PDEContent inner = vorn_inner(read, elem);
            printf("%sgroup, %d elements\n", indent, inner ? (int)VORN_RD(read, PDEContentGetNumElems)(inner) : 0);
            break;
        }
        case kPDEPlace: printf("%smarked-content point\n", indent); break;
        case kPDEShading: printf("%sshading\n", indent); break;
        default:
            printf("%selement of type %d\n", indent, (int)VORN_RD(read, PDEObjectGetType)((PDEObject)elem));
            break;
    }
}

/* The counts, then the first `first` and the last `last` elements of the
   top level. */
static inline void vorn_print_content(KEHFT core, KEHFT read, PDEContent content, int first, int last,
                                      const char* indent) {
    VornCounts counts;
    memset(&counts, 0, sizeof counts);
    vorn_count(read, content, &counts, 0);
    const int32_t n = VORN_RD(read, PDEContentGetNumElems)(content);
    printf("%s%d elements at the top; in all: %d paths, %d text elements (%d runs), %d images, %d forms, "
           "%d containers, %d groups, %d points, %d shadings, %d others\n",
           indent, (int)n, counts.paths, counts.texts, counts.runs, counts.images, counts.forms, counts.containers,
           counts.groups, counts.places, counts.shadings, counts.others);
    char deeper[64];
    snprintf(deeper, sizeof deeper, "%s  ", indent);
    const int32_t tail = n - last > first ? n - last : first;
    for (int32_t i = 0; i < n; ++i) {
        if (i == first && i < tail) printf("%s...\n", deeper);
        if (i < first || i >= tail) vorn_print_elem(core, read, VORN_RD(read, PDEContentGetElem)(content, i), deeper);
    }
}

#endif
