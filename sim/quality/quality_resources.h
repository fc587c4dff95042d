// Quality.exe's own resources: its strings, its window's template and its icon.
#pragma once

#include "platform/ui/resource_types.h"

namespace lvsim {

constexpr unsigned IDD_QUALITY_METER = 100;
constexpr unsigned IDI_QUALITY_METER = 1;

// Strings.
constexpr unsigned IDS_QUALITY_USAGE = 1;    // the usage line after a refused command line
constexpr unsigned IDS_QUALITY_NO_NAME = 2;  // shown for an empty transport library name
constexpr unsigned IDS_RECEIVER_RUNNING = 3;
constexpr unsigned IDS_RECEIVER_NOT_RUNNING = 4;
constexpr unsigned IDS_NO_READING = 5;  // a counter the receiver did not give

// Controls of the window.
constexpr int IDC_DATA_CHANNEL = 1001;
constexpr int IDC_TRANSPORT_LIBRARY = 1002;
constexpr int IDC_RECEIVER_STATE = 1003;
constexpr int IDC_BIT_ERROR_RATE = 1004;
constexpr int IDC_FILES_RECEIVED = 1005;
constexpr int IDC_FILES_LOST = 1006;
constexpr int IDC_STREAM_BYTES = 1007;

const win::res::Catalogue& QualityCatalogue();

}  // namespace lvsim
