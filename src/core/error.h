// Console reporters: debug, error and fatal (declared in trs.h).
#pragma once
#include "trs.h"
