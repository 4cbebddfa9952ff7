#version 330 core
// Nothing is written: only the samples that pass the depth test count.
void main() {
}
