#pragma once

// The test program runs as a child that rewrites the link files when started with the flag the
// link-file tests give it; returns -1 when not asked, else the child's exit code.
int runLinkFilesChildIfAsked (int argc, char** argv);
