// The content reader's state: construction from the contents and their
// resources, the streams read one after the other, element insertion with
// its clip bookkeeping, content levels, and colour spaces by name.
#include "pde/content/PDEParseState.h"

#include "cos/CosContainers.h"
#include "cos/CosDocHandle.h"
#include "cos/CosNames.h"
#include "cos/CosObjAPI.h"
#include "cos/CosObjCompare.h"
#include "cos/StreamBody.h"
#include "include/KEErrors.h"
#include "pde/PDEColorSpace.h"
#include "pde/PDEFont.h"
#include "pde/PDEMarkedContent.h"
#include "pde/PDEText.h"
#include "pde/PDETextItem.h"
#include "support/KEAtom.h"
#include "support/KEExceptions.h"
#include "support/KEMem.h"

namespace {

constexpr KEErrorCode kErrNoColorSpace = 0x20070037;

struct DefaultSpaceScan {
    _t_PDEContent* content;
    KEAtom gray;
    KEAtom rgb;
    KEAtom cmyk;
};

KEBool16 InstallDefaultSpace(CosObj key, CosObj value, void* clientData) {
    auto* scan = static_cast<DefaultSpaceScan*>(clientData);
    if (CosObjGetType(key) != kCosName) return 1;
    const KEAtom family = CosNameValue(key);
    if (family != scan->gray && family != scan->rgb && family != scan->cmyk) return 1;
    PDECountedPointer<_t_PDEColorSpace> space;
    PDEColorSpaceAcquireFromCosObj(&space, &value);
    scan->content->SetDefaultColorSpace(family, space);
    return 1;
}

}  // namespace

_t_PDEState::_t_PDEState(_t_PDEContent* content, CosObj contents, CosObj resources, _t_PDEFont* initialFont)
    : contents(contents), resources(resources), doc(CosObjGetDocRecord(contents)) {
    try {
        PushContentLevel(PDECountedPointer<_t_PDEContent>(content), PDECountedPointer<_t_PDEElement>());
        records.reserve(8);
        records.push_back(new FullStateRec);
        current = records.back();
        if (initialFont && current->font.get() != initialFont)
            current->font = PDECountedPointer<_t_PDEFont>(initialFont);

        if (CosObjGetType(resources) == kCosDict) {
            const CosObj spaces = CosDictGetByString(resources, "ColorSpace");
            if (CosObjGetType(spaces) == kCosDict) {
                DefaultSpaceScan scan{content, KEAtomFromString("DefaultGray"), KEAtomFromString("DefaultRGB"),
                                      KEAtomFromString("DefaultCMYK")};
                CosObjEnum(spaces, InstallDefaultSpace, &scan);
            }
        }

        const CosType type = CosObjGetType(contents);
        if (type == kCosStream) {
            streamCount = -1;
            NextStream();
        } else if (type == kCosArray) {
            streamCount = CosArrayLength(contents);
            if (streamCount > 0) NextStream();
        }
    } catch (...) {
        // The destructor does not run for a half-built state.
        Release();
        throw;
    }
}

_t_PDEState::~_t_PDEState() { Release(); }

void _t_PDEState::Release() noexcept {
    while (!records.empty()) {
        delete records.back();
        records.pop_back();
    }
    current = nullptr;
    while (!levels.empty()) levels.pop_back();
    KEMemFree(pathData);
    pathData = nullptr;
    pathUsed = pathCapacity = 0;
    textClip.Reset();
    pendingElement.Reset();
    lastPath.Reset();
    content.Reset();
    stream.Reset();
}

bool _t_PDEState::NextStream() {
    stream.Reset();
    CosObj next;
    if (streamCount < 0) {
        if (streamIndex > 0) return false;
        next = contents;
    } else {
        if (streamIndex >= streamCount) return false;
        next = CosArrayGet(contents, streamIndex);
    }
    // Anything but a stream raises the Cos layer's type error.
    CosStreamOpenStm(stream, next, kCosStreamDecoded);
    ++streamIndex;
    return true;
}

void _t_PDEState::Parse() {
    if (!stream) return;
    ParseTokens();
    FlushPendingElement();
    // Containers left open keep what was drawn inside them: each is closed
    // as its EMC would have closed it.
    while (levels.size() > 1) EndContainer();
}

// Elements.

void _t_PDEState::FlushPendingElement() {
    if (!pendingElement) return;
    PDECountedPointer<_t_PDEElement> elem;
    elem.Swap(pendingElement);
    if (pendingKind == 3) pendingKind = 0;
    AddElement(elem);
}

void _t_PDEState::AddElement(const PDECountedPointer<_t_PDEElement>& elem) {
    FlushPendingElement();
    content->InsertElem(content->Count(), elem);
}

void _t_PDEState::AttachClip(_t_PDEElement* elem) {
    const PDECountedPointer<_t_PDEClip>& clip = current->clip;
    if (!clip || clip->Count() == 0) return;
    elem->clip = clip;
    clip->SetShared(true);
}

void _t_PDEState::ApplyClipText() {
    if (!current || !current->clipText) return;
    if (pendingKind != 1) MakeClipPrivate();
    const PDECountedPointer<_t_PDEElement> text(current->clipText.get());
    current->clip->InsertElem(current->clip->Count(), text);
    current->clipText.Reset();
}

void _t_PDEState::NoteElementClip() {
    ApplyClipText();
    _t_PDEContentStackStruct* level = TopLevel();
    if (!level) return;
    level->clipRecords.push_back({current ? current->clip->Count() : 0, -1});
}

void _t_PDEState::MakeClipPrivate() {
    FullStateRec* record = current;
    if (record->clipPrivate && record->clip && !record->clip->IsShared()) return;
    PDECountedPointer<_t_PDEClip> copy(new _t_PDEClip);
    if (record->clip) copy->CopyConstruct(*record->clip, false);
    copy->SetShared(false);
    record->clip = copy;
    record->clipPrivate = 1;
}

void _t_PDEState::AddPlace(KEAtom tag, const CosObj* dict, uint16_t isInline) {
    const PDECountedPointer<_t_PDEElement> place(new _t_PDEPlace(tag, dict, isInline));
    AttachClip(place.get());
    AddElement(place);
    NoteElementClip();
}

// Content levels.

void _t_PDEState::PushContentLevel(const PDECountedPointer<_t_PDEContent>& levelContent,
                                   const PDECountedPointer<_t_PDEElement>& container) {
    // The top level and each open container count; hostile content could
    // otherwise open containers until memory runs out.
    if (levels.size() > kPDEParseMaxLevelDepth) KERaiseFatal(KE_ERR_ARRAY_OVERFLOW);
    PDECountedPointer<_t_PDEContentStackStruct> level(new _t_PDEContentStackStruct);
    if (current && current->clip) {
        level->savedClip = current->clip;
        current->clip->SetShared(true);
    }
    level->content = levelContent;
    level->container = container;
    level->inText = inTextObject;
    levels.push_back(level);
    content = levelContent;
}

void _t_PDEState::PopContentLevel() {
    levels.pop_back();
    if (levels.empty())
        content.Reset();
    else
        content = levels.back()->content;
}

void _t_PDEState::BeginContainer(KEAtom tag, const CosObj* dict, uint16_t isInline) {
    FlushPendingElement();
    ApplyClipText();
    const PDECountedPointer<_t_PDEContainer> container(new _t_PDEContainer(tag, dict, isInline));
    const PDECountedPointer<_t_PDEContent> inner(new _t_PDEContent);
    container->SetContent(inner);
    PushContentLevel(inner, PDECountedPointer<_t_PDEElement>(container));
}

namespace {

KEBool16 LeafCanBeInClip(PDEElement elem, void*) { return elem->CanBeInClip() ? 1 : 0; }

// Whether a closing level that drew nothing can move into the clip as it
// is: every element of its content is one it recorded, each may stand in a
// clip, and the records point where the clip can take them (clip positions
// in order, at or after the level's start, groups where a record names a
// position inside one). Anything else is closed the ordinary way, so that
// no element is lost for bookkeeping that does not add up.
bool CanCloseIntoClip(const _t_PDEContentStackStruct& level, const _t_PDEClip& clip, int32_t k0) {
    const _t_PDEContent& inner = *level.content;
    const int32_t c = clip.Count();
    if (level.drawn || c <= k0 || level.clipRecords.size() != size_t(inner.Count())) return false;
    int32_t previous = k0;
    for (size_t i = 0; i < level.clipRecords.size(); ++i) {
        const _t_PDEContentStackStruct::ClipRecord& record = level.clipRecords[i];
        if (record.first < previous || record.first > c) return false;
        previous = record.first;
        if (record.second >= 0) {
            if (record.first >= c) return false;
            if (clip.elements[size_t(record.first)]->GetType() != kPDEGroup) return false;
        } else if (record.second != -1) {
            return false;
        }
        if (!inner.elements[i]->Walk(LeafCanBeInClip, nullptr)) return false;
    }
    return true;
}

}  // namespace

void _t_PDEState::EndContainer() {
    lastPath.Reset();
    FlushPendingElement();
    ApplyClipText();
    _t_PDEContentStackStruct* top = TopLevel();
    if (!top || !top->container) KERaiseFatal(KE_ERR_BAD_PARAMETER);
    // Held here: popping the level drops the level's references.
    const PDECountedPointer<_t_PDEContentStackStruct> closing(top);
    if (top->inText == 0 && inTextObject) mcCrossesText = 1;
    pendingKind = 0;
    const int32_t k0 = closing->savedClip ? closing->savedClip->Count() : 0;
    if (current && current->clip && CanCloseIntoClip(*closing, *current->clip, k0)) {
        CloseIntoClip(closing.get(), k0);
        return;
    }
    const uint32_t drawn = closing->drawn;
    const bool onlyRecorded = closing->clipRecords.size() == size_t(closing->content->Count());
    PopContentLevel();
    _t_PDEElement* container = closing->container.get();
    container->clip = closing->savedClip;
    AddElement(closing->container);
    if (drawn || !onlyRecorded)
        SetDrawn();
    else
        NoteElementClip();
}

void _t_PDEState::CloseIntoClip(_t_PDEContentStackStruct* closing, int32_t k0) {
    // The places inside, and records saved by q, keep the clip they refer to.
    MakeClipPrivate();
    _t_PDEClip* clip = current->clip.get();
    _t_PDEContent* inner = closing->content.get();
    // Each recorded element goes back where it stood among the clipping
    // elements: into the clip, or into a group that gathered clip text;
    // j counts the elements already put back before it.
    int32_t j = 0;
    for (const _t_PDEContentStackStruct::ClipRecord& record : closing->clipRecords) {
        const PDECountedPointer<_t_PDEElement> elem = inner->elements.front();
        if (record.second < 0) {
            clip->InsertElem(record.first + j - 1, elem);
            ++j;
        } else {
            PDECountedPointer<_t_PDEElement> group;
            clip->GetElemAt(&group, record.first + j);
            if (!group || group->GetType() != kPDEGroup) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            PDECountedPointer<_t_PDEContent> groupContent;
            group->GetContent(&groupContent);
            if (!groupContent) KERaiseFatal(KE_ERR_BAD_PARAMETER);
            groupContent->InsertElem(record.second - 1, elem);
        }
        inner->RemoveElem(0);
    }
    PopContentLevel();
    // What was clipped since the container began becomes its content, and
    // the container stands in the clip in its place.
    const int32_t c = clip->Count();
    for (int32_t i = k0; i < c; ++i) inner->InsertElem(inner->Count(), clip->elements[size_t(i)]);
    clip->RemoveElems(k0, c - k0);
    clip->InsertElem(clip->Count(), closing->container);
}

// Colour spaces by name.

void _t_PDEState::LookupColorSpace(PDECountedPointer<_t_PDEColorSpace>* out, const KE_basic_string<char>& name) {
    static const char* const kByName[] = {"G", "RGB", "CMYK", "DeviceGray", "DeviceRGB", "DeviceCMYK", "Pattern"};
    KEAtom atom = 0;
    if (KEAtomExistsForString(name.c_str(), &atom)) {
        for (const char* known : kByName) {
            if (name == known) {
                PDEColorSpaceAcquireFromName(out, atom);
                if (!*out) KERaiseFatal(kErrNoColorSpace);
                return;
            }
        }
    }
    if (CosObjGetType(resources) == kCosDict) {
        const CosObj spaces = CosDictGetByString(resources, "ColorSpace");
        if (CosObjGetType(spaces) == kCosDict) {
            const CosObj value = CosDictGetByString(spaces, name.c_str());
            if (CosObjIsNonNull(value)) {
                PDEColorSpaceAcquireFromCosObj(out, &value);
                return;
            }
        }
    }
    KERaiseFatal(kErrNoColorSpace);
}

// State records.

FullStateRec::FullStateRec() : clip(new _t_PDEClip), textState(PDETextStateDefault) {}

FullStateRec::FullStateRec(const FullStateRec& source) : FullStateRec() { *this = source; }

FullStateRec& FullStateRec::operator=(const FullStateRec& source) {
    if (this == &source) return *this;
    ctm = source.ctm;
    gstate = source.gstate;
    clip = source.clip;
    // The clip text belongs to the record that showed it; the copy's clip
    // is shared with the source until one of them changes it.
    clipText.Reset();
    pendingClipOp = source.pendingClipOp;
    clipPrivate = 0;
    textMatrix = source.textMatrix;
    lineStart = source.lineStart;
    positionInLine = source.positionInLine;
    pendingTJ = source.pendingTJ;
    textState = source.textState;
    leading = source.leading;
    fontName = source.fontName;
    font = source.font;
    // Kept, so that ET after a q inside a text object restores the width
    // given before the text object scaled it.
    unscaledLineWidth = source.unscaledLineWidth;
    return *this;
}

FullStateRec::~FullStateRec() = default;
