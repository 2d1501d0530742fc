// SPDX-License-Identifier: Apache-2.0
// The worker's state; see worker_state.h.
#include "worker_state.h"

// Ends a writer or reader through the loaded library's table, as the step XmlDocument's reset()
// runs on a non-null handle.
void discardWriterDocument(const XmlWrapTable& xml, XmlHandle writer) {
    unsigned char* bytes = nullptr;
    int32_t size = 0;
    xml.Set_Destroy()(writer, &bytes, &size, 0);
    const MallocPtr<unsigned char> unwanted(bytes);
}

void destroyReader(const XmlWrapTable& xml, XmlHandle reader) {
    xml.Get_Destroy()(reader);
}
