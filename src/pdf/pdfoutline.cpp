/*
 * Builds the document outline (the bookmark tree) as PDF dictionaries. Each TPdfOutlineEntry owns
 * its children in order and links siblings through raw Prev and Next pointers, which are set as
 * children are appended. An entry's dictionary is registered in the cross-reference table when the
 * entry is constructed, so it has an object number before any key is written. Nothing is written
 * until Save, which runs depth first from the root: each entry writes its own keys and then its
 * children's. TPdfDestination turns a page target into the array stored under "Dest".
 */
#include "pdf/pdfoutline.h"

namespace vqx {

namespace {
const char *const kDestinationNames[] = {"XYZ",  "Fit",  "FitH",  "FitV",
                                         "FitR", "FitB", "FitBH", "FitBV"};

// A coordinate of a destination: below -100 it stands for "keep the current value" (null).
std::unique_ptr<TPdfObject> DestValue(double d) {
  if (d < -100) return std::make_unique<TPdfNull>();
  return std::make_unique<TPdfReal>(d);
}
}  // namespace

std::unique_ptr<TPdfArray> TPdfDestination::ToArray() const {
  auto a = std::make_unique<TPdfArray>(nullptr);
  a->AddItem(Page);
  // The enum's order matches kDestinationNames, so the kind's integer value indexes its name; e.g.
  // dtFitBH (6) gives "FitBH".
  a->AddItem(std::make_unique<TPdfName>(kDestinationNames[static_cast<int>(Kind)]));
  switch (Kind) {
    case TPdfDestinationType::dtXYZ:
      a->AddItem(DestValue(Left));
      a->AddItem(DestValue(Top));
      a->AddItem(std::make_unique<TPdfReal>(Zoom < 0 ? 0 : Zoom));
      break;
    case TPdfDestinationType::dtFitH:
    case TPdfDestinationType::dtFitBH: a->AddItem(DestValue(Top)); break;
    case TPdfDestinationType::dtFitV:
    case TPdfDestinationType::dtFitBV: a->AddItem(DestValue(Left)); break;
    case TPdfDestinationType::dtFitR:
      a->AddItem(DestValue(Left));
      // After left, the FitR array needs bottom, right and top in that order; these three are
      // always written as numbers.
      for (double d : {Bottom, Right, Top}) a->AddItem(std::make_unique<TPdfReal>(d));
      break;
    case TPdfDestinationType::dtFit:
    case TPdfDestinationType::dtFitB: break;
  }
  return a;
}

TPdfOutlineEntry::TPdfOutlineEntry(TPdfDocument *pDocument, TPdfOutlineEntry *pParent)
    : fDocument(pDocument), fParent(pParent) {
  auto *pDict = new TPdfDictionary(pDocument->Xref());
  pDocument->Xref()->AddObject(pDict);
  SetData(pDict);
}

TPdfOutlineEntry::~TPdfOutlineEntry() = default;

TPdfOutlineEntry *TPdfOutlineEntry::AddChild(const std::string &sTitle,
                                             const TPdfDestination *pDest, bool bOpened) {
  // The child gets its own registered dictionary at once, so its object number is lower than those
  // of any children added to it later.
  auto p = std::make_unique<TPdfOutlineEntry>(fDocument, this);
  p->fTitle = sTitle;
  p->fOpened = bOpened;
  if (pDest) p->fDest = std::make_unique<TPdfDestination>(*pDest);
  // Links the new child after the current last one; the first child keeps a null Prev and the
  // newest child a null Next.
  if (!fChildren.empty()) {
    fChildren.back()->fNext = p.get();
    p->fPrev = fChildren.back().get();
  }
  fChildren.push_back(std::move(p));
  return fChildren.back().get();
}

int TPdfOutlineEntry::Count() const {
  int n = 0;
  // Each child counts once, plus its own visible descendants only when it is open. E.g. children A
  // (open, with 2 leaf children) and B (closed, with 3) give (1+2)+(1+0) = 4.
  for (const auto &c : fChildren) n += 1 + (c->fOpened ? c->Count() : 0);
  return n;
}

void TPdfOutlineEntry::SaveChildren() {
  for (const auto &c : fChildren) c->Save();
}

void TPdfOutlineEntry::Save() {
  // The root overrides Save, so only child entries reach this line, and their fParent is set.
  fData->AddItem("Parent", fParent->Data());
  // A closed entry writes the negative of its count, so B above saves -3.
  fData->AddItemNumber("Count", fOpened ? Count() : -Count());
  fData->AddItemTextString("Title", fTitle);
  if (fDest) fData->AddItem("Dest", fDest->ToArray());
  if (!fChildren.empty()) {
    fData->AddItem("First", First()->Data());
    fData->AddItem("Last", Last()->Data());
  }
  if (fPrev) fData->AddItem("Prev", fPrev->Data());
  if (fNext) fData->AddItem("Next", fNext->Data());
  // Children are written after the entry itself, recursing through the whole subtree.
  SaveChildren();
}

TPdfOutlineRoot::TPdfOutlineRoot(TPdfDocument *pDocument) : TPdfOutlineEntry(pDocument, nullptr) {
  fData->AddItemName("Type", "Outlines");
}

void TPdfOutlineRoot::Save() {
  // The root writes the plain count: the entries at top level plus those inside open entries.
  fData->AddItemNumber("Count", Count());
  if (!fChildren.empty()) {
    fData->AddItem("First", First()->Data());
    fData->AddItem("Last", Last()->Data());
  }
  SaveChildren();
}

// The outline root takes the number after the catalog's; the catalog points to it.
void TPdfDocument::NewDocOutlines() {
  auto pRoot = std::make_unique<TPdfOutlineRoot>(this);
  fCatalog->Data()->AddItem("Outlines", pRoot->Data());
  fOutlineRoot = pRoot.get();
  // fOutlineRoot is a non-owning pointer; the document's wrapper list keeps the root, and through
  // it every entry, alive.
  fWrappers.push_back(std::move(pRoot));
}

}  // namespace vqx
