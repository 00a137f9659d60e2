// Linked with one layer's library taken whole and nothing but what that
// layer declares: it builds only if the layer calls no layer above it.
int main() { return 0; }
