#include "main/MainComponent.h"
