// Document outlines (bookmarks): the outline root under the catalog and a tree of entries, each
// with a title and an optional destination on a page. The tree is written by the final save.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "pdf/pdfdocument.h"

namespace vqx {

enum class TPdfDestinationType { dtXYZ, dtFit, dtFitH, dtFitV, dtFitR, dtFitB, dtFitBH, dtFitBV };

// A place on a page: the page, how to show it and the values the kind needs (XYZ: left, top,
// zoom; FitH and FitBH: top; FitV and FitBV: left; FitR: left, bottom, right, top).
struct TPdfDestination {
  TPdfPage *Page = nullptr;
  TPdfDestinationType Kind = TPdfDestinationType::dtXYZ;
  double Left = 0, Top = 0, Right = 0, Bottom = 0, Zoom = 0;
  // The destination array; a left or top below -100 is written as null (for FitR the left
  // only), a negative zoom as 0.
  std::unique_ptr<TPdfArray> ToArray() const;
};

class TPdfOutlineEntry : public TPdfDictionaryWrapper {
public:
  // A new entry under pParent (null for the root); its dictionary is registered with the table.
  TPdfOutlineEntry(TPdfDocument *pDocument, TPdfOutlineEntry *pParent);
  ~TPdfOutlineEntry() override;
  // Appends a child entry (shown open unless bOpened is false) and returns it.
  TPdfOutlineEntry *AddChild(const std::string &sTitle, const TPdfDestination *pDest = nullptr,
                             bool bOpened = true);
  // Writes the keys of the entry and of every entry below it.
  virtual void Save();

  TPdfOutlineEntry *Parent() const { return fParent; }
  TPdfOutlineEntry *First() const { return fChildren.empty() ? nullptr : fChildren.front().get(); }
  TPdfOutlineEntry *Last() const { return fChildren.empty() ? nullptr : fChildren.back().get(); }
  TPdfOutlineEntry *Next() const { return fNext; }
  TPdfOutlineEntry *Prev() const { return fPrev; }
  const std::string &Title() const { return fTitle; }
  bool Opened() const { return fOpened; }
  // Entries shown below this one when it is open.
  int Count() const;

protected:
  void SaveChildren();
  TPdfDocument *fDocument;
  TPdfOutlineEntry *fParent;
  TPdfOutlineEntry *fNext = nullptr;
  TPdfOutlineEntry *fPrev = nullptr;
  std::vector<std::unique_ptr<TPdfOutlineEntry>> fChildren;
  std::unique_ptr<TPdfDestination> fDest;
  std::string fTitle;
  bool fOpened = true;
};

// The outline root: "Count" of the entries shown, "First" and "Last".
class TPdfOutlineRoot : public TPdfOutlineEntry {
public:
  explicit TPdfOutlineRoot(TPdfDocument *pDocument);
  void Save() override;
};

}  // namespace vqx
