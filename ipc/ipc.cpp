// The IPC library's implementation lands here.
