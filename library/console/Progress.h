// Progress of a long computation on standard error: items done of all (pairs
// unless told otherwise),
// elapsed time and estimated time left, refreshed a few times a second, and
// only when standard error is a terminal (standard output is never touched).
#ifndef KORVU_PROGRESS_H
#define KORVU_PROGRESS_H

namespace korvu {

class Progress {
public:
    explicit Progress(long long total, const char* unit = "pairs");
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // `done` items of `total` are finished; cheap enough to call per pair.
    void update(long long done) {
        if (active_) redrawIfDue(done);
    }
    // Clears the display line.
    void finish();

    // Shortest time between two redraws of the line.
    static constexpr long long refreshIntervalNs = 250000000;

private:
    void redrawIfDue(long long done);
    void draw(long long done, long long nowNs);

    long long total_;
    const char* unit_;
    bool active_;  // standard error is a terminal and there is work to show
    bool shown_ = false;
    long long startNs_ = 0;
    long long nextDrawNs_ = 0;
};

}  // namespace korvu

#endif
