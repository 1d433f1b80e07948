/* The SDK's one logging macro: "[tag      line] text" on standard error. Each unit defines EK_LOG_TAG. */
#ifndef EKSDK_EKLOG_H
#define EKSDK_EKLOG_H

#include <stdio.h>

#define EK_LOG(fmt, ...) fprintf(stderr, "[%-8s %4i] " fmt, EK_LOG_TAG, __LINE__, ##__VA_ARGS__)

#endif
