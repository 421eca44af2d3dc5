/* What tests/c_api.c (compiled as C) tells tests/c_api_test.cc. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* A vtable slot of a C declaration: the interface, the member, its index. */
typedef struct QxCSlot {
  const char* iface;
  const char* method;
  int slot;
} QxCSlot;

const QxCSlot* QxCSlots(int* count);
int QxCRoundTrip(const char* key);

#ifdef __cplusplus
}
#endif
