/*
 * Declares the client checks of colour spaces and DeviceN values for C and C++ callers; each
 * returns 0 on success, or puts a reason in `why` and returns nonzero.
 */
#ifndef SORVIK_TESTS_PDE_COLORSPACE_CHECKS_H
#define SORVIK_TESTS_PDE_COLORSPACE_CHECKS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int pde_colorspace_device_cache(char* why, size_t size);
int pde_colorspace_component_counts(char* why, size_t size);
int pde_colorspace_indexed(char* why, size_t size);
int pde_colorspace_lookup_tables(char* why, size_t size);
int pde_colorspace_malformed(char* why, size_t size);
int pde_colorspace_registered_and_dumped(char* why, size_t size);
int pde_colorspace_devicen_values(char* why, size_t size);

#ifdef __cplusplus
}
#endif

#endif
