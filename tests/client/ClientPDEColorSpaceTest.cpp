/*
 * Runs seven colour space checks as the ClientPDEColorSpace suite, covering well-formed and
 * malformed spaces; each has its own test, so one failure does not hide the rest.
 */
#include "ClientCheck.h"
#include "pde_colorspace_checks.h"

CLIENT_CHECK(ClientPDEColorSpace, DeviceCache, pde_colorspace_device_cache)
CLIENT_CHECK(ClientPDEColorSpace, ComponentCounts, pde_colorspace_component_counts)
CLIENT_CHECK(ClientPDEColorSpace, Indexed, pde_colorspace_indexed)
CLIENT_CHECK(ClientPDEColorSpace, LookupTables, pde_colorspace_lookup_tables)
CLIENT_CHECK(ClientPDEColorSpace, Malformed, pde_colorspace_malformed)
CLIENT_CHECK(ClientPDEColorSpace, RegisteredAndDumped, pde_colorspace_registered_and_dumped)
CLIENT_CHECK(ClientPDEColorSpace, DeviceNValues, pde_colorspace_devicen_values)
