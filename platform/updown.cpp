#include "platform/updown.h"
