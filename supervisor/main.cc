#include "supervisor/queltw.h"

int main(int argc, char** argv) { return quelt::supervisor::supervisor_main(argc, argv); }
