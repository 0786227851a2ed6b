#include "RDiallel/frame.h"

