// The controller's resources. The controller hands ProgramCatalogue() to the window framework at
// start (win::AfxSetResourceCatalogue); both UI backends read them from there by the ids of
// resources/resource.h.
#pragma once

#include <cstddef>

#include "platform/ui/resource_types.h"
#include "resources/resource.h"

namespace lumivox_resources {

using win::BYTE;
using win::UINT;

const win::res::Catalogue& ProgramCatalogue();

extern const win::res::StringEntry kStringTable[];
extern const std::size_t kStringTableSize;

// Draws icon `id` (size 32 or 16) from its description; used once, when the catalogue is built.
win::res::Image DrawIcon(unsigned id, int size);
win::res::Image DrawSquareBitmap(BYTE palette_index, int size);

}  // namespace lumivox_resources
