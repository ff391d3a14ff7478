// The scan of a recording lives with the analysis of tapes, which korvel's run shares.
#pragma once

#include "../analysis/recording_scan.h"
