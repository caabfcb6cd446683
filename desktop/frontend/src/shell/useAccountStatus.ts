import { useEffect, useRef, useState } from 'react';
import type { AccountStatus } from '../services/records';
import type { Services } from '../services/services';

// The account status record, asked on mount and on every account-change
// signal. Each request takes the next number; only the answer to the latest
// one is used, so a slow older answer never overwrites a newer one. Failures
// leave the last record in place.
export function useAccountStatus(services: Services): AccountStatus | null {
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const requestNumber = useRef(0);

  useEffect(() => {
    let live = true;
    const ask = () => {
      const number = ++requestNumber.current;
      services.accountStatus().then(
        (record) => {
          if (live && number === requestNumber.current) setStatus(record);
        },
        () => {},
      );
    };
    ask();
    const stop = services.onManagedAccountChange(ask);
    return () => {
      live = false;
      stop();
    };
  }, [services]);

  return status;
}
