// Every message box of the controller, by the string ids of its text and caption. The texts live
// in the program's string table (resources/); this is the list of messages with their caption and
// the box type they are shown with.
#pragma once

#include <cstddef>

#include "platform/ui/window.h"
#include "resources/resource.h"

// Message box type words in use.
constexpr win::UINT kBoxPlain = 0x1000;            // system-modal, OK
constexpr win::UINT kBoxError = 0x1010;            // system-modal, error icon, OK
constexpr win::UINT kBoxErrorYesNo = 0x1014;       // system-modal, error icon, Yes and No
constexpr win::UINT kBoxWarning = 0x1030;          // system-modal, warning icon, OK
constexpr win::UINT kBoxWarningOkCancel = 0x1031;  // system-modal, warning icon, OK and Cancel
constexpr win::UINT kBoxWarningYesNo = 0x1034;     // system-modal, warning icon, Yes and No
constexpr win::UINT kBoxTopmostError = 0x41010;    // top-most, system-modal, error icon
constexpr win::UINT kBoxTopmostWarning = 0x41030;  // top-most, system-modal, warning icon

struct CatalogueMessage {
  win::UINT textId;
  win::UINT captionId;
  // The type the message is shown with; 0 for the two that no operation shows. Where a caller
  // shows a message with another type (57674), it passes that type to ShowMessage.
  win::UINT type;
};

extern const CatalogueMessage kMessageCatalogue[];
extern const std::size_t kMessageCatalogueSize;

// The catalogue entry of text `textId`, or null.
const CatalogueMessage* FindCatalogueMessage(win::UINT textId);

// Shows text `textId` with caption `captionId` in a box of `type` owned by `owner` (or by nobody),
// and returns the button that closed it (IDOK, IDCANCEL, IDYES, IDNO; 0 if no box could be shown).
// With show other than 1 nothing is loaded or shown and `defaultResult` comes back at once, which
// is how unattended sequences run silently. A missing string shows as an empty text or caption.
int ShowMessage(win::CWnd* owner, win::UINT textId, win::UINT captionId, win::UINT type, int show,
                int defaultResult);

// The same with the caption and type of the catalogue entry of `textId`.
int ShowCatalogueMessage(win::CWnd* owner, win::UINT textId, int show = 1, int defaultResult = 1);
