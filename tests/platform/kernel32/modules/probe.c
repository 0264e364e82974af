/* A loadable test module: answers which copy of it was loaded. */
int ProbeModuleId(void) { return PROBE_MODULE_ID; }
