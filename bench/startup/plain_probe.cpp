// A process that does nothing: the start-up benchmark's baseline.
int main() {
    return 0;
}
