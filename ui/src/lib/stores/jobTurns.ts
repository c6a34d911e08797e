// One compression job at a time. A cancelled job runs on to its next stopping point (a
// structural pass or a save always runs to its end), and a job started meanwhile would choose
// its output name while the cancelled one may still write it.

let last: Promise<unknown> = Promise.resolve();

/** Runs the work once every job queued before it has ended, failed or not. */
export function inTurn<T>(work: () => Promise<T>): Promise<T> {
  const turn = last.then(work, work);
  last = turn.catch(() => undefined);
  return turn;
}

/** Resolves once every job queued so far has ended. */
export const jobsEnded = (): Promise<void> => last.then(() => undefined);
