#include "processor/processor.h"

int main() { processor::Main(); }
