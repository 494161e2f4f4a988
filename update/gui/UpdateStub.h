#pragma once
#include "update/UpdateCheck.h"
