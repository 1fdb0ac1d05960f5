#include "editor/editor.h"

int main() { editor::Main(); }
