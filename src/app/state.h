#pragma once

class Messages;

// The one translation object the frame is given.
Messages& message();
