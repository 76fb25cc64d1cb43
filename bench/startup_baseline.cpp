// A program that does nothing, linked with everything ulmora-renderer links: the start-up cost of
// the process itself, against which the renderer's start is measured.
int main()
{
    return 0;
}
