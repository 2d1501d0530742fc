// SPDX-License-Identifier: Apache-2.0
/* A library that opens only when a symbol nobody defines can be bound:
   with RTLD_NOW the loader refuses it, as it refuses a driver library built
   against a newer system or for another machine. */
extern int ph_fixture_symbol_nobody_defines(void);

int ph_fixture_entry(void) {
    return ph_fixture_symbol_nobody_defines();
}
