/* A C program that does nothing: built alone, and linked with a library whose load is
 * measured (BENCH_TOUCH names one of its functions, so that the link is kept). */
#ifdef BENCH_TOUCH
void BENCH_TOUCH(void);
void (*volatile bench_touched)(void) = BENCH_TOUCH;
#endif

int main(void) { return 0; }
