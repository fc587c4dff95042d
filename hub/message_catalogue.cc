/*
 * Holds the table that pairs each message text with its caption and box type, and shows messages
 * from it. ShowCatalogueMessage looks the text up and passes what it finds to ShowMessage, which
 * loads both strings and opens the box. Callers that need another caption or type can call
 * ShowMessage directly.
 */
#include "hub/message_catalogue.h"

#include <algorithm>
#include <iterator>

// Captions are listed one by one because they do not always follow their text: 57680 has 57681,
// but 57669 has 57668.
const CatalogueMessage kMessageCatalogue[] = {
    // Start-up and platform.
    {57680, 57681, kBoxError},
    {57678, 57679, kBoxError},
    {57682, 57683, kBoxError},
    // Receiver start and stop.
    {57669, 57668, kBoxWarningYesNo},
    {57684, 57685, kBoxError},
    {57690, 57691, kBoxError},
    {57692, 57693, kBoxError},
    {57694, 57695, kBoxErrorYesNo},
    {57696, 57697, kBoxError},
    {57698, 57699, kBoxError},
    // Receiver notifications and disk space.
    {57670, 57671, kBoxError},
    {57728, 57729, kBoxTopmostWarning},
    {57726, 57727, kBoxTopmostWarning},
    {57730, 57731, kBoxTopmostWarning},
    {57732, 57733, kBoxTopmostWarning},
    {57754, 57755, kBoxTopmostError},
    {57757, 57756, kBoxError},
    {57759, 57758, kBoxError},
    // Channel scan.
    {57666, 57667, kBoxWarningYesNo},
    {57700, 57701, kBoxError},
    {57702, 57703, kBoxError},
    {57704, 57705, kBoxTopmostWarning},
    {57706, 57707, kBoxTopmostWarning},
    {57708, 57709, kBoxTopmostWarning},
    {57710, 57711, kBoxTopmostWarning},
    {57712, 57713, kBoxTopmostWarning},
    {57714, 57715, kBoxTopmostWarning},
    {57716, 57717, kBoxTopmostWarning},
    {57718, 57719, kBoxTopmostWarning},
    {57720, 57721, kBoxTopmostWarning},
    // Started programs and registry.
    {57722, 57723, kBoxError},
    {57724, 57725, kBoxError},
    {57736, 57737, kBoxError},
    {57738, 57739, kBoxError},
    // Signal source, broadcaster selection and dialogs.
    {57740, 57741, kBoxWarningYesNo},
    {57674, 57675, kBoxError},
    {57744, 57745, kBoxWarningOkCancel},
    {57746, 57747, kBoxPlain},
    {57748, 57749, kBoxWarning},
    {57750, 57751, kBoxError},
    {57752, 57753, kBoxError},
    {57676, 57677, kBoxError},
    {57688, 57689, kBoxError},
    {57742, 57743, kBoxError},
    {57734, 57735, kBoxTopmostError},
    // In the table, shown by no operation.
    {57672, 57673, 0},
    {57686, 57687, 0},
};
// The header declares the array without a bound, so other sources can learn its length only from
// this constant.
const std::size_t kMessageCatalogueSize = std::size(kMessageCatalogue);

const CatalogueMessage* FindCatalogueMessage(win::UINT textId) {
  const CatalogueMessage* end = kMessageCatalogue + kMessageCatalogueSize;
  const CatalogueMessage* found = std::find_if(
      kMessageCatalogue, end, [textId](const CatalogueMessage& m) { return m.textId == textId; });
  return found == end ? nullptr : found;
}

int ShowMessage(win::CWnd* owner, win::UINT textId, win::UINT captionId, win::UINT type, int show,
                int defaultResult) {
  // Tested before the strings are loaded, so a silent run touches neither resources nor screen.
  // Any value but 1 counts as silent, not just 0.
  if (show != 1) return defaultResult;
  char text[500];
  char caption[100];
  // A failed load may leave the buffer unset, so it is made an empty string before MessageBoxA
  // reads it. A text longer than 499 characters is cut to fit with its terminator.
  if (win::LoadStringA(win::AfxGetInstanceHandle(), textId, text, sizeof text) <= 0) text[0] = '\0';
  if (win::LoadStringA(win::AfxGetInstanceHandle(), captionId, caption, sizeof caption) <= 0)
    caption[0] = '\0';
  win::HWND ownerHandle = owner != nullptr ? owner->m_hWnd : nullptr;
  return win::MessageBoxA(ownerHandle, text, caption, type);
}

int ShowCatalogueMessage(win::CWnd* owner, win::UINT textId, int show, int defaultResult) {
  const CatalogueMessage* message = FindCatalogueMessage(textId);
  if (message == nullptr)
    return ShowMessage(owner, textId, textId + 1, kBoxError, show, defaultResult);
  // Type 0 in the table marks an entry without a box type of its own; passed on as it is, it would
  // mean a plain OK box without an icon, so kBoxError takes its place.
  return ShowMessage(owner, message->textId, message->captionId,
                     message->type != 0 ? message->type : kBoxError, show, defaultResult);
}
