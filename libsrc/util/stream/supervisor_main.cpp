// dzv-supervisor: the supervisor of one command stream, started by kor_popen.
#include "util/stream/supervisor_protocol.h"

int main(int argc, char** argv) { dzv::pipe::supervisor_main(argc, argv); }
