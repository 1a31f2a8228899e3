// Progress reporting and the stop call-back shared by the loader, the tiled map writer and
// reader, the export and the front ends.
#pragma once

enum ProgressStep : int {
    StepLoadImage = 1,
    StepSaveImage = 2,
    StepIndexColors = 3,
    StepCreatePreview = 4,
    StepScaleToNextZoom = 5,
    StepWriteZoomFrames = 100,  // + zoom list position 0..6
};

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // percent: 0..100 within the step.
    virtual void OnProgress(int step, int percent) = 0;
};

// Anything the front end can stop while it works (writer or reader).
class AbortableJob {
public:
    virtual ~AbortableJob() = default;
    virtual void Abort() = 0;
};
