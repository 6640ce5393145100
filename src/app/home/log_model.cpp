#include "app/home/log_model.h"
