/* An ASPI library with its support-info entry point and no command entry point. */
__attribute__((visibility("default"))) unsigned int GetASPI32SupportInfo(void) {
    return 0x0101; /* complete, one host adapter */
}
