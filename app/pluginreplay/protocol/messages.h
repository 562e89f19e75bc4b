// Every message struct of the back-end functions, for code that walks all of them
// through kServiceCalls of catalogue.h (the simulated back-end, the fuzz targets), which
// needs their fields. A flow includes only the header of its own call.
#pragma once

#include "protocol/anchor_trans_record_messages.h"
#include "protocol/living_info_messages.h"
#include "protocol/video_messages.h"
