#include "synth/units.h"
