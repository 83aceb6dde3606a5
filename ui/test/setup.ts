import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { installBridge } from '@/bridge/bridge';
import { installTracker } from '@/analytics/Analytics';
import { forgetKeptAnswers } from '@/lib/keptAnswer';

// The machine is shared with native builds; give rendering room before calling it a failure.
configure({ asyncUtilTimeout: 15000 });

afterEach(() => {
  cleanup();
  installBridge(undefined);
  installTracker(undefined);
  forgetKeptAnswers();
  if (typeof localStorage !== 'undefined') localStorage.clear();
  if (typeof sessionStorage !== 'undefined') sessionStorage.clear();
});
