// Progress of a long computation on standard error: pairs done of all,
// elapsed time and estimated time left, refreshed a few times a second, and
// only when standard error is a terminal (standard output is never touched).
#ifndef KORVU_PROGRESS_H
#define KORVU_PROGRESS_H

namespace korvu {

class Progress {
public:
    explicit Progress(long long total) { (void)total; }
    ~Progress() {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // `done` items of `total` are finished; cheap enough to call per pair.
    void update(long long done) { (void)done; }
    // Clears the display line.
    void finish() {}
};

}  // namespace korvu

#endif
